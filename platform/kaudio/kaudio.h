#pragma once

#include "Backend.h"
#include "Channel.h"
#include "Clock.h"
#include "Device.h"
#include "Effects.h"
#include "Engine.h"
#include "Mixer.h"
#include "NullBackend.h"
#include "OfflineBackend.h"
#include "PortAudioBackend.h"
#include "Realtime.h"
#include "Types.h"
