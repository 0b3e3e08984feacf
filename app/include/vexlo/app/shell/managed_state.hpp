// ManagedState: the registry of managed objects that commands look up by type
// (AppState, FindState, FindJob, AutoScan). Registering a type that is already
// there keeps the first value. Lookups of an unregistered type answer nothing,
// which the dispatcher turns into its "state not managed" error.
//
// Thread-safe: any thread may register and look up.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>

namespace vexlo::app {

class ManagedState {
public:
    // false when a value of that type was already registered (the new one is dropped).
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        std::unique_lock lock(mu_);
        return slots_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
    }

    template <class T>
    std::shared_ptr<T> get() const {
        std::shared_lock lock(mu_);
        auto it = slots_.find(std::type_index(typeid(T)));
        if (it == slots_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::shared_mutex mu_;
    std::map<std::type_index, std::shared_ptr<void>> slots_;
};

}  // namespace vexlo::app
