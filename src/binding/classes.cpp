// One class binding per model of the model list, in its order.
#include "binding/classes.hpp"

#include <array>
#include <utility>

#include "binding/controller.hpp"
#include "servo/models.hpp"

namespace jointbus::py {

namespace {

template <std::size_t... I>
constexpr auto class_entries(std::index_sequence<I...>) {
    return std::array<ClassEntry, sizeof...(I)>{
        ClassEntry{servo::kModels[I]->class_name, &ClassBinding<*servo::kModels[I]>::get}...};
}

constexpr auto kClasses = class_entries(std::make_index_sequence<std::size(servo::kModels)>());

}  // namespace

std::span<const ClassEntry> controller_classes() { return kClasses; }

}  // namespace jointbus::py
