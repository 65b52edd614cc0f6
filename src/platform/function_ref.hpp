// A non-owning reference to a callable, for callbacks that are invoked many
// times during one call and must not allocate.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace veltra {

template <typename Signature>
class FunctionRef;

// Refers to a callable object, which must outlive the reference (pass a
// lambda straight to the callee, or bind a named one). A function or function
// pointer is kept by value, so it may be bound from a temporary.
template <typename R, typename... Args>
class FunctionRef<R(Args...)> {
 public:
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef> &&
                                                    std::is_invocable_r_v<R, F&, Args...>>>
  FunctionRef(F&& f) {  // NOLINT(implicit): binds a lambda at the call site
    using D = std::decay_t<F>;
    if constexpr (std::is_pointer_v<D> && std::is_function_v<std::remove_pointer_t<D>>) {
      callee_.function = reinterpret_cast<void (*)()>(static_cast<D>(f));
      call_ = [](callee c, Args... args) -> R {
        return reinterpret_cast<D>(c.function)(std::forward<Args>(args)...);
      };
    } else {
      callee_.object = const_cast<void*>(static_cast<const void*>(std::addressof(f)));
      call_ = [](callee c, Args... args) -> R {
        return (*static_cast<std::remove_reference_t<F>*>(c.object))(std::forward<Args>(args)...);
      };
    }
  }

  R operator()(Args... args) const { return call_(callee_, std::forward<Args>(args)...); }

 private:
  // A function pointer may not be stored in a void*, hence the union.
  union callee {
    void* object;
    void (*function)();
  };
  callee callee_;
  R (*call_)(callee, Args...);
};

}  // namespace veltra
