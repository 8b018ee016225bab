#pragma once
// Everything the audio thread keeps between sub-blocks: the parameter
// snapshot, the two double work buffers and the stage objects, in the order
// processCore calls them. The processor owns one SignalPath; processCore
// (core/ProcessCore.cpp) is the ordered list of calls into it.

#include "base/LinearRamp.h"
#include "base/ParamSnapshot.h"
#include "signal/AnalyzerTap.h"
#include "signal/BandBank.h"
#include "signal/BandSolo.h"
#include "signal/BypassStage.h"
#include "signal/DryDelayLine.h"
#include "signal/Dynamics.h"
#include "signal/KasaneStage.h"
#include "signal/MasterStages.h"
#include "signal/PultecStage.h"
#include "signal/TiltStage.h"

#include <vector>

namespace dorvieq
{
struct SignalPath
{
    ParamSnapshot snapshot;
    std::vector<double> work[2];
    double* workPointers[2] {};

    DryDelayLine dry;        // step 5
    AutoGain autoGain;       // steps 7 and 18
    LinearRamp amountRamp;   // step 9
    BandBank bands;          // steps 10 and 15
    TiltStage tilt;          // steps 11 and 16
    PultecStage pultec;      // steps 12, 16 and 18
    Dynamics dynamics;       // step 14
    AirStage air;            // step 18
    OutputStage output;      // step 19
    KasaneStage kasane;      // steps 4 and 19
    BandSolo solo;           // step 20
    BypassStage bypass;      // steps 21 and 22
    AnalyzerTap analyzerTap; // step 23
};
} // namespace dorvieq
