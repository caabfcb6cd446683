#include "common/try.hpp"
