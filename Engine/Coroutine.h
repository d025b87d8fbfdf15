// The coroutine support library under one name. Standard libraries that predate C++20's
// <coroutine> (the browser build's libc++) keep it in <experimental/coroutine>; the compiler
// then takes the names from std::experimental, so they are brought into std here and the same
// code builds on both.
#pragma once

#if __has_include(<coroutine>)
#include <coroutine>
#else
#include <experimental/coroutine>
namespace std {
using std::experimental::coroutine_handle;
using std::experimental::coroutine_traits;
using std::experimental::noop_coroutine;
using std::experimental::suspend_always;
using std::experimental::suspend_never;
}  // namespace std
#endif
