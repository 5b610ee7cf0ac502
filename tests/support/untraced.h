// Marks a function of the tests' own plain models and coders: a fuzz target
// is led by the branches of the code under test, not by those of the model
// it is compared with, and the model runs untraced, at its own speed.
#pragma once

#if defined(__clang__)
#define UNTRACED_MODEL __attribute__((no_sanitize("coverage")))
#else
#define UNTRACED_MODEL
#endif
