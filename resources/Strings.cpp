// The strings are constants in the header; this unit keeps the one-file-per-
// unit layout of resources/.
#include "resources/Strings.h"
