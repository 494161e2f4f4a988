#include "amp/Models.h"

namespace models
{
const std::array<Model, 4> guitar{{
    {"British", "Mid-forward crunch", "4x12 closed", 0xffb8662c},
    {"American", "Clean and sparkly", "2x12 open", 0xff2f6e6a},
    {"Chime", "Glassy jangle", "2x12 open, bright", 0xff8a7f3c},
    {"Modern", "Tight high gain", "4x12 closed, tight", 0xff8e3b34},
}};

const std::array<Model, 3> bass{{
    {"Vintage", "Warm, round tubes", "8x10", 0xffb8662c},
    {"Studio", "Clean DI, even", "1x15", 0xff2f6e6a},
    {"Growl", "Grit over clean lows", "4x10", 0xff8e3b34},
}};

int countOf (int instrument)
{
    return instrument == 1 ? (int)bass.size() : (int)guitar.size();
}

const Model& of (int instrument, int index)
{
    const auto i = (size_t)juce::jlimit (0, countOf (instrument) - 1, index);
    return instrument == 1 ? bass[i] : guitar[i];
}
} // namespace models

namespace ks
{
// clang-format off
const std::array<ModelRow, 4> guitarModel { {
    // British
    ModelRow { 70, 0, 0.7f, 0, 120, -4, 2, 0, 20, 0.15f, 9000, 30,
      0, 22, 0.25f, 6500, 60, 0, 0, 0, 0, 0, 120, 2,
      -1, 750, 0.8f, -3, 4, 3000, -10, 7, -2, 6, 0.3f, 4500,
      2, 90, 2, 0, 1.5f, 'h', 75, 0.9f, 0, 'p', 110, 1.2f,
      4, 'p', 420, 1, -3.5f, 'p', 2400, 1.4f, 4, 'p', 3800, 2.5f,
      2.5f, 'l', 5200, 0.75f, 0, 'l', 6800, 0.6f, 0 },
    // American
    ModelRow { 40, 0, 0.7f, 0, 0, 0, 2, -8, 14, 0.1f, 12000, 20,
      -2, 8, 0.2f, 10000, 40, 0, 0, 0, 0, 0, 100, 3,
      1, 450, 0.7f, -4, -7, 2800, -9, 7, -4, 4, 0.2f, 5000,
      2, 0, 0, 0, 2.5f, 'h', 90, 0.7f, 0, 'p', 140, 1,
      2, 'p', 650, 0.9f, -2.5f, 'p', 2200, 1.2f, 3, 'p', 3600, 2,
      1.5f, 'l', 5800, 0.7f, 0, 'l', 7500, 0.6f, 0 },
    // Chime
    ModelRow { 60, 0, 0.7f, 0, 0, 0, 2, -2, 18, 0.3f, 14000, 30,
      0, 14, 0.3f, 11000, 50, 0, 0, 0, 0, 0, 120, 1,
      -1, 1200, 0.8f, -1, 3, 3000, -12, 7, 0, 9, 0.4f, 4000,
      3, 0, 0, 0, 1.5f, 'h', 95, 0.7f, 0, 'p', 150, 1,
      1.5f, 'p', 800, 1, -2, 'p', 2800, 1.1f, 4.5f, 'p', 4500, 2,
      2, 'l', 6800, 0.7f, 0, 'l', 8500, 0.6f, 0 },
    // Modern
    ModelRow { 140, 720, 0.8f, 5, 0, 0, 3, 6, 22, 0.1f, 8000, 120,
      4, 18, 0.2f, 6500, 80, 0, 12, 0.15f, 5500, 40, 110, 3,
      0, 650, 0.8f, 1, -6, 2800, -9, 7, -4, 2, 0.15f, 3800,
      3, 85, 3, 0, 1.5f, 'h', 85, 1.1f, 0, 'p', 105, 1.5f,
      3.5f, 'p', 480, 0.9f, -4, 'p', 2600, 1.3f, 3, 'p', 4200, 2.5f,
      3, 'l', 5600, 0.8f, 0, 'l', 7000, 0.6f, 0 },
} };

const std::array<ModelRow, 3> bassModel { {
    // Vintage
    ModelRow { 25, 0, 0.7f, 0, 110, -6, 1, -4, 20, 0.2f, 8000, 20,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 70, 5,
      2, 500, 0.7f, 2, -4, 2500, -8, 6, -2, 6, 0.35f, 0,
      0, 60, 2, 0, 3, 'h', 42, 0.8f, 0, 'p', 75, 1,
      3, 'p', 650, 0.8f, -2.5f, 'p', 2000, 1.2f, 2.5f, 0, 0, 0,
      0, 'l', 4200, 0.7f, 0, 'l', 5500, 0.6f, 0 },
    // Studio
    ModelRow { 25, 0, 0.7f, 0, 0, 0, 1, -12, 10, 0.05f, 16000, 15,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200, 5,
      -4, 800, 0.7f, 0, 0, 2000, -5, 5, -12, -4, 0, 0,
      0, 0, 0, 0, 1.5f, 'h', 38, 0.8f, 0, 'p', 65, 1,
      2.5f, 'p', 400, 0.8f, -1, 'p', 1500, 1, 1, 0, 0, 0,
      0, 'l', 3600, 0.7f, 0, 'l', 4800, 0.6f, 0 },
    // Growl
    ModelRow { 25, 1000, 0.8f, 4, 0, 0, 2, 10, 30, 0.15f, 7000, 30,
      0, 14, 0.2f, 6000, 40, 0, 0, 0, 0, 0, 80, 2,
      2, 900, 1, -3, 5, 2800, -6, 6, -6, 0, 0.1f, 0,
      0, 0, 0, 160, 0, 'h', 48, 0.8f, 0, 'p', 90, 1,
      2, 'p', 1100, 1, 2, 'p', 3000, 1.5f, 3, 0, 0, 0,
      0, 'l', 5000, 0.7f, 0, 'l', 6500, 0.6f, 0 },
} };
// clang-format on

const ModelRow& modelRow (int instrument, int model)
{
    if (instrument == 1)
        return bassModel[(size_t)juce::jlimit (0, (int)bassModel.size() - 1, model)];
    return guitarModel[(size_t)juce::jlimit (0, (int)guitarModel.size() - 1, model)];
}
} // namespace ks
