#pragma once
// Whatever a program printed must have reached its standard output: a full
// disk or a closed pipe behind it is an error like any other, not a success.
namespace surgecast::io {

// The exit status of a program that ends with `status`: flushes standard
// output (the C stream, and std::cout on top of it) and checks it for a write
// error. When there was one, a program that would have succeeded prints one
// line "PROGRAM: standard output: cannot write: REASON" on stderr and ends
// with 1; a program failing already keeps its status and its own error line.
int finish_standard_output(const char* program, int status);

}  // namespace surgecast::io
