/*
 * Detaches std::cerr from its buffer once per process, dropping later output.
 */
#include "quiet.h"

#include <iostream>
#include <mutex>

void TpxQuietenCerr()
{
    static std::once_flag once;
    std::call_once(once, [] { std::cerr.rdbuf(nullptr); });
}
