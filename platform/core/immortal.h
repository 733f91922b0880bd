// An object made on first use and never destroyed: what threads of the
// layer, or of libraries below it, may still use while the process ends,
// after static destructors have run. Header-only, for every service.
//
//     Registry& Reg()
//     {
//         static tpx::core::Immortal<Registry> reg;
//         return *reg;
//     }
#pragma once

#include <new>
#include <type_traits>
#include <utility>

namespace tpx::core {

template <class T> class Immortal {
public:
    template <class... Args> explicit Immortal(Args&&... args)
    {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    Immortal(const Immortal&) = delete;
    Immortal& operator=(const Immortal&) = delete;
    ~Immortal() = default; // the object itself is left alone

    T& operator*() { return *Get(); }
    T* operator->() { return Get(); }

private:
    T* Get() { return std::launder(reinterpret_cast<T*>(storage_)); }

    alignas(T) unsigned char storage_[sizeof(T)];
};

// Nothing of it is run at exit.
static_assert(std::is_trivially_destructible_v<Immortal<int>>);

} // namespace tpx::core
