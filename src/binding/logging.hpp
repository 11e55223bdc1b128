// A small logging facade with one process-wide logger, and the bridge that
// forwards its records to Python's `logging` module. The library itself
// emits no records; the facade is there for code that wants to.
#pragma once

#include <string>

namespace jointbus::log {

enum class Level : int { Error = 1, Warn, Info, Debug, Trace };

class Logger {
public:
    virtual ~Logger() = default;
    virtual void log(Level level, const char* target, const std::string& message) = 0;
};

// Installs the process's logger; false when one is installed already.
bool set_logger(Logger* logger);
void emit(Level level, const char* target, const std::string& message);

}  // namespace jointbus::log

namespace jointbus::py {

// Imports `logging` and installs the bridge. On failure sets the panic
// exception and returns false.
bool install_logging_bridge();

}  // namespace jointbus::py
