#pragma once

#include <dlfcn.h>

// Looking up the sound libraries' routines at run time, so the program never links them.

// Opens a shared library by its file name for the rest of the process: the handle, or nullptr
// when it is not installed. Libraries are never closed, since their threads and exit handlers
// may outlive any one user.
inline void* OpenLibrary(const char* fileName) {
  return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}

// Points the function at the library's routine of that name. Gives false when it is missing.
template <typename Function>
bool LoadRoutine(void* library, const char* name, Function*& routine) {
  routine = reinterpret_cast<Function*>(dlsym(library, name));
  return routine != nullptr;
}
