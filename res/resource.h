// Resource and control identifiers of the Tempix dialog.
#pragma once

// Numbers that tie the dialog's controls to the code that fills and reads them; both sides must
// agree.
#define IDD_TEMPIX 100
#define IDI_TEMPIX 900

#define IDC_DELAYBOX 101
#define IDC_TEMPOBOX 102
#define IDC_NOTE_HDR 103
#define IDC_NOTE1_TXT 104
#define IDC_NOTE2_TXT 105
#define IDC_NOTE4_TXT 106
#define IDC_NOTE8_TXT 107
#define IDC_NOTE16_TXT 108
#define IDC_NOTE32_TXT 109
#define IDC_TRIPLET_HDR 110
#define IDC_TRIPLET2_TXT 111
#define IDC_TRIPLET4_TXT 112
#define IDC_TRIPLET8_TXT 113
#define IDC_TRIPLET16_TXT 114
#define TRIPLET2 115
#define NOTE1 116
#define NOTE2 117
#define NOTE4 118
#define NOTE8 119
#define NOTE16 120
#define NOTE32 121
#define TRIPLET4 122
#define TRIPLET8 123
#define TRIPLET16 124
#define IDC_SLIDERSPOT 125
// A write by dtor comes back as EN_CHANGE; that second pass leaves the text alone, which ends the
// echo.
#define TEMPOEDIT 127
#define IDC_RULE 129
#define RAD_AUDIO 130
#define BCLICK 136
// Disabled at start when the system reports no MIDI output.
#define RAD_MIDI 138
#define RAD_BEEP 139
#define IDC_CLICKBOX 140
