/*
 * Silences std::cerr once per process: without a buffer, every write fails.
 */
#include "quiet.h"

#include <iostream>
#include <mutex>

void tpx::quiet::Cerr()
{
    static std::once_flag once;
    std::call_once(once, [] { std::cerr.rdbuf(nullptr); });
}
