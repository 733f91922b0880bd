// The process entry of the Linux build.
#include "ui.h"

int main(int argc, char** argv)
{
    return TpxRunProgram(argc, argv, WinMain);
}
