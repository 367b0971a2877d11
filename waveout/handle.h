#pragma once

#include <memory>

namespace pellitra::waveout {

// Frees a C handle with the library's own call for it.
template <auto Free> struct CallDeleter {
    template <class T> void operator()(T* p) const { Free(p); }
};

// A C handle that frees itself with Free when it goes.
template <class T, auto Free> using HandlePtr = std::unique_ptr<T, CallDeleter<Free>>;

} // namespace pellitra::waveout
