// Resource identifiers shared by the resource scripts and the code that loads
// the resources. Plain macros, since the resource compiler reads this file too.
#pragma once

// The program icon: a 32x32 and a 16x16 image of 16 colours.
#define LATCHECK_ICON_ID 128
