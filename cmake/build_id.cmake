# Writes OUT: the name of one build of surgecast and its results module, with
# a random part made anew each time either is linked, so that the program
# loads only the module linked with it (another build of the same commit has
# another name).
string(RANDOM LENGTH 32 ALPHABET 0123456789abcdef random)
string(TIMESTAMP now "%Y-%m-%dT%H:%M:%S")
string(SHA256 id "${random} ${now}")
string(SUBSTRING "${id}" 0 32 id)
# The commit, as cmake/commit.cmake found it at this build.
set(commit "unknown")
if(EXISTS "${COMMIT_FILE}")
  file(READ "${COMMIT_FILE}" commit)
endif()
file(WRITE "${OUT}.new" "// Written by cmake/build_id.cmake when the program or the module is linked.\n"
  "namespace surgecast::io {\n"
  "// Hidden: the module's own copies, never the program's (see io/build_name.h).\n"
  "__attribute__((visibility(\"hidden\"))) const char* build_name() {\n"
  "  return \"surgecast \" SURGECAST_VERSION \" (commit ${commit}, build ${id})\";\n"
  "}\n"
  "__attribute__((visibility(\"hidden\"))) const char* build_commit() { return \"${commit}\"; }\n"
  "}  // namespace surgecast::io\n")
file(RENAME "${OUT}.new" "${OUT}")
