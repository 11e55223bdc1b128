#include "binding/classes.hpp"

namespace jointbus::py {

std::span<const ClassEntry> controller_classes() {
    static constexpr ClassEntry kClasses[] = {
        {"Xl330PyController", &xl330_class},
        {"Sm40BlPyController", &sm40bl_class},
        {"Sts3025BlPyController", &sts3025bl_class},
        {"Sts3215PyController", &sts3215_class},
    };
    return kClasses;
}

}  // namespace jointbus::py
