// A byte buffer from malloc, freed on every path out of the scope that holds it.
#pragma once

#include <stdlib.h>

#include <memory>

namespace rsu {

struct FreeDeleter {
  void operator()(char* p) const { free(p); }
};

using HeapBuffer = std::unique_ptr<char, FreeDeleter>;

}  // namespace rsu
