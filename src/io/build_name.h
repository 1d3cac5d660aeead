#pragma once
// The name of this build: "surgecast VERSION (commit C, build B)", where B is
// random, made when the program and its results module are linked (see
// cmake/build_id.cmake, which writes the definition into the library
// surgecast_build_name). Every program and module of one build that links
// that library has the same name, another build of the same commit another:
// the program loads only the module of its build, and a run resumes only a
// checkpoint of its build. Each linked image has its own (hidden) copy.
namespace surgecast::io {

const char* build_name();
// The commit the build was made from (40 hex digits, or "unknown" when the
// source was not a git checkout), looked up when it was built.
const char* build_commit();

}  // namespace surgecast::io
