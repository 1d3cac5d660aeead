#pragma once
// Lists of member names, one a line, as a study keeps them (its members.list,
// and the members a summary covers): "#" starts a comment line, blank lines
// are skipped, a name is a directory of the study.
#include <functional>
#include <string>
#include <vector>

#include "io/text_file.h"

namespace surgecast::io {

// The members a study's summary covers, beside its tables (summary/members.list):
// the summaries' shares are shares of these.
inline constexpr const char* kSummaryMembersFile = "members.list";

// Empty when `name` may name a member directory (letters, digits, '-', '_'
// and '.', not first), else why not.
std::string member_name_problem(const std::string& name);

// The names of a list in order. `problem` says why a name cannot be a member
// ("" when it can; member_name_problem when empty). Throws Error naming the
// file and line of a bad or repeated name.
std::vector<std::string> parse_member_list(const TextFile& f,
                                           const std::function<std::string(const std::string&)>& problem = {});

// A list's text: `header` (a comment line without its "# "), then the names.
std::string member_list_text(const std::string& header, const std::vector<std::string>& names);

}  // namespace surgecast::io
