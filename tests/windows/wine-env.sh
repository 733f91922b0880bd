# Sourced by the Wine tests: how Wine runs for them. A 32-bit prefix; no
# Mono or Gecko, which a fresh prefix would offer to download; no sound
# drivers, so that no sound or MIDI device of the machine takes part and the
# MIDI option is the one of a machine without MIDI; no debug output.
export WINEARCH=win32
export WINEDEBUG=${TPX_WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml,winealsa.drv,winepulse.drv,wineoss.drv="
