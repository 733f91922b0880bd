/*
 * Finds linked-in dialog templates and icon groups by walking the generated tables in order; the
 * first entry whose id matches the name wins, and a name that matches none gives null.
 */
#include "resources.h"

#include <cstdlib>
#include <cstring>

namespace {
// Resource names are numbers (MAKEINTRESOURCE) or strings such as "#100".
bool Matches(LPCSTR name, int id)
{
    if (IS_INTRESOURCE(name))
        return static_cast<int>(reinterpret_cast<ULONG_PTR>(name)) == id;
    // "#100" is read as decimal 100 and so matches the entry whose id is 100.
    return name[0] == '#' && std::strtol(name + 1, nullptr, 10) == id;
}
} // namespace

const tpx::core::DialogTemplate* tpx::core::FindDialog(LPCSTR name)
{
    for (int i = 0; i < tpx_resources.dialogCount; ++i)
        if (Matches(name, tpx_resources.dialogs[i].id))
            return &tpx_resources.dialogs[i];
    return nullptr;
}

const tpx::core::IconGroup* tpx::core::FindIcon(LPCSTR name)
{
    for (int i = 0; i < tpx_resources.iconCount; ++i)
        if (Matches(name, tpx_resources.icons[i].id))
            return &tpx_resources.icons[i];
    return nullptr;
}
