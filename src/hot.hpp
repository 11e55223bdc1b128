// Marks the functions that every transaction runs through. The compiler
// gathers them in one section (.text.hot), so a call made after the caller
// slept, with cold caches, touches a few code pages rather than one page
// per function spread across the module.
#pragma once

#define JOINTBUS_HOT [[gnu::hot]]
