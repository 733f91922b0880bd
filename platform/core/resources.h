// Resources linked into the program on Linux: the dialog templates and icon
// groups that the build reads from the program's resource script.
#pragma once

#include <cstddef>

#include "win32.h"

struct TpxDialogItem {
    const char* className; // "Static", "Button", "Edit", ... (code page 1252)
    const char* text;
    int id;
    DWORD style;
    DWORD exStyle;
    short x, y, cx, cy; // dialog units
};

struct TpxDialogTemplate {
    int id;
    WORD language;
    DWORD style;
    DWORD exStyle;
    short x, y, cx, cy;
    const char* caption;
    int pointSize;
    const char* faceName;
    const TpxDialogItem* items;
    int itemCount;
};

struct TpxIconGroup {
    int id;
    WORD language;
    const unsigned char* data; // the .ico file as written
    std::size_t size;
};

struct TpxResources {
    const TpxDialogTemplate* dialogs;
    int dialogCount;
    const TpxIconGroup* icons;
    int iconCount;
};

// Defined by the code that the build generates from the resource script.
extern const TpxResources tpx_resources;

const TpxDialogTemplate* TpxFindDialog(LPCSTR name);
const TpxIconGroup* TpxFindIcon(LPCSTR name);
