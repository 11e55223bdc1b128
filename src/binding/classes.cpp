#include "binding/classes.hpp"

namespace jointbus::py {

std::span<const ClassEntry> controller_classes() {
    static constexpr ClassEntry kClasses[] = {
        {"Xl330PyController", &xl330_class},
    };
    return kClasses;
}

}  // namespace jointbus::py
