#pragma once
// The EQP-1A style program equaliser as a curve model: knob settings to the
// parameters of a few analog sections, by lookup in measured tables
// (data/pultec_tables.json) with linear and bilinear interpolation and with
// correction tables for the interaction between knobs. Pure functions: no
// state, no allocation, callable from any thread.
//
// Analog sections the outputs parametrise (s = j*f, f in Hz):
//   low        1 + Gb/(1 + s/Fb) - Aa/(1 + s/Fa)
//   fixed top  1 - kTopAmount * (s/kTopCornerHz)/(1 + s/kTopCornerHz)
//   high boost bell(centre, gain, Q) / (1 - aux * (s/Fx)/(1 + s/Fx))
//   high atten 1 - amount * (s/Fh)/(1 + s/Fh)

#include <complex>

namespace pultec
{
// The output transformer's fixed treble loss: 0.36 dB above about 15 kHz.
constexpr double kTopAmount = 0.0407951;
constexpr double kTopCornerHz = 15041.9643;

// Sections are present only when their amounts exceed these.
constexpr double kAmountThreshold = 0.0001;
constexpr double kBoostGainThresholdDb = 0.01;

void lowBoost(double knob, int freqIndex, double& gain, double& cornerHz) noexcept;
void lowAtten(double knob, int freqIndex, double& amount, double& cornerHz) noexcept;
void lowInteraction(double boostKnob, double attenKnob, double& boostScale, double& boostCornerScale,
                    double& attenScale, double& attenCornerScale) noexcept;
void highBoost(double boostKnob, double bandwidthKnob, int freqIndex, double& gainDb, double& quality, double& centreHz,
               double& auxAmount, double& auxCornerHz) noexcept;
double highCorrection7(const double table[7][4][11], int freqIndex, double boostKnob, double bandwidthKnob) noexcept;
void highAtten(double knob, int selIndex, double& amount, double& cornerHz) noexcept;

// The low section's parameters after the interaction corrections.
struct LowSection
{
    double boost = 0.0;         // Gb
    double boostCornerHz = 0.0; // Fb
    double atten = 0.0;         // Aa
    double attenCornerHz = 0.0; // Fa

    bool present() const noexcept { return boost > kAmountThreshold || atten > kAmountThreshold; }
    bool pureAttenuation() const noexcept { return boost <= kAmountThreshold && atten > kAmountThreshold; }
};

LowSection lowSection(double boostKnob, double attenKnob, int freqIndex) noexcept;

// Analog responses of the sections at f Hz.
std::complex<double> lowResponse(const LowSection& low, double freqHz) noexcept;
std::complex<double> topResponse(double freqHz) noexcept;
std::complex<double> highBoostResponse(double gainDb, double quality, double centreHz, double auxAmount,
                                       double auxCornerHz, double freqHz) noexcept;
// 1 - amount * (s/Fh)/(1 + s/Fh); also the fixed top with (kTopAmount, kTopCornerHz).
std::complex<double> highCutResponse(double amount, double cornerHz, double freqHz) noexcept;
} // namespace pultec
