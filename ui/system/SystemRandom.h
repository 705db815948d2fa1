#pragma once

#include "core/payload/PayloadTemplate.h"

// What {rand:N} is filled from in the program: the system's random source.
RandomBytes SystemRandom();
