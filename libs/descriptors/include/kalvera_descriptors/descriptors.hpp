#pragma once

// Every parser of the standard USB descriptors.

#include "kalvera_descriptors/bos.hpp"
#include "kalvera_descriptors/config.hpp"
#include "kalvera_descriptors/device.hpp"
#include "kalvera_descriptors/error.hpp"
#include "kalvera_descriptors/hid.hpp"
#include "kalvera_descriptors/raw.hpp"
#include "kalvera_descriptors/strings.hpp"
