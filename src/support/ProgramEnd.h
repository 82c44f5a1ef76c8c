#pragma once

// How a program of ours ends once its own objects are gone (the database closed, the
// settings written): with code as its exit status. On Windows the process ends right
// here, without the unloading of the libraries it uses: under Wine (8.0) the unloading of
// the C++ runtime library never ended in a process whose worker threads had come and gone,
// and there is nothing of ours left for it to do. Standard output and error are flushed
// first. Elsewhere it returns code, for main to return.
int EndProgram(int code);
