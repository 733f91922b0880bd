// The process entry of the Linux build.
#include "entry.h"

int main(int argc, char** argv)
{
    return TpxRunProgram(argc, argv, WinMain);
}
