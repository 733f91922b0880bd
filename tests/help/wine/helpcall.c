/* A caller of the platform's help service for the help test under Wine:
 *   helpcall context FILE N   WinHelpA(HELP_CONTEXT, N), as the program calls it
 *   helpcall contents FILE    WinHelpA(HELP_CONTENTS)
 *   helpcall clip             prints the text on the clipboard
 * Exits 0 when the call returned TRUE (or the clipboard held text). */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv)
{
    if (argc == 4 && strcmp(argv[1], "context") == 0)
        return WinHelpA(NULL, argv[2], HELP_CONTEXT, (ULONG_PTR)strtoul(argv[3], NULL, 10)) ? 0 : 1;
    if (argc == 3 && strcmp(argv[1], "contents") == 0)
        return WinHelpA(NULL, argv[2], HELP_CONTENTS, 0) ? 0 : 1;
    if (argc == 2 && strcmp(argv[1], "clip") == 0) {
        int ok = 0;
        if (OpenClipboard(NULL)) {
            HANDLE h = GetClipboardData(CF_TEXT);
            const char* text = h != NULL ? (const char*)GlobalLock(h) : NULL;
            if (text != NULL) {
                fputs(text, stdout);
                GlobalUnlock(h);
                ok = 1;
            }
            CloseClipboard();
        }
        return ok ? 0 : 1;
    }
    fputs("usage: helpcall context FILE N | contents FILE | clip\n", stderr);
    return 2;
}
