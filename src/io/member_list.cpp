#include "io/member_list.h"

#include <cctype>
#include <unordered_map>

#include "io/error.h"

namespace surgecast::io {

std::string member_name_problem(const std::string& n) {
  if (n.empty()) return "a member needs a name";
  for (char c : n)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'))
      return "member name " + quote_token(n) + ": a member name may hold letters, digits, '-', '_' and '.'";
  if (n[0] == '.') return "member name " + quote_token(n) + " may not start with '.'";
  return "";
}

std::vector<std::string> parse_member_list(const TextFile& f,
                                           const std::function<std::string(const std::string&)>& problem) {
  std::vector<std::string> names;
  std::unordered_map<std::string, int> first_line;
  for (int l = 1; l <= f.line_count(); ++l) {
    const std::string line(f.line(l));
    if (line.empty() || line[0] == '#') continue;
    const std::string why = problem ? problem(line) : member_name_problem(line);
    if (!why.empty()) throw Error(f.name(), l, why);
    if (const auto [at, fresh] = first_line.emplace(line, l); !fresh)
      throw Error(f.name(), l, "member \"" + line + "\" is listed twice (first on line " + std::to_string(at->second) + ")");
    names.push_back(line);
  }
  return names;
}

std::string member_list_text(const std::string& header, const std::vector<std::string>& names) {
  std::string s = "# " + header + "\n";
  for (const auto& n : names) s += n + "\n";
  return s;
}

}  // namespace surgecast::io
