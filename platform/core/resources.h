// Resources linked into the program on Linux: the dialog templates and icon
// groups that the build reads from the program's resource script.
#pragma once

#include <cstddef>

#include "win32.h"

namespace tpx::core {

struct DialogItem {
    const char* className; // "Static", "Button", "Edit", ... (code page 1252)
    const char* text;
    int id;
    DWORD style;
    DWORD exStyle;
    short x, y, cx, cy; // dialog units
};

struct DialogTemplate {
    int id;
    WORD language;
    DWORD style;
    DWORD exStyle;
    short x, y, cx, cy;
    const char* caption;
    int pointSize;
    const char* faceName;
    const DialogItem* items;
    int itemCount;
};

struct IconGroup {
    int id;
    WORD language;
    const unsigned char* data; // the .ico file as written
    std::size_t size;
};

struct Resources {
    const DialogTemplate* dialogs;
    int dialogCount;
    const IconGroup* icons;
    int iconCount;
};

const DialogTemplate* FindDialog(LPCSTR name);
const IconGroup* FindIcon(LPCSTR name);

} // namespace tpx::core

// Defined by the code that the build generates from the resource script.
extern const tpx::core::Resources tpx_resources;
