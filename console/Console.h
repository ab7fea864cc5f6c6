#pragma once

#include <cstdint>
#include <string_view>

#include "console/Device.h"
#include "console/Screen.h"

// The console services: an 80x25 PC text screen, keys, speaker and pauses, over a device.

void StartConsole(ConsoleDevice& device);
void ClearScreen();
void PlaceCursor(std::uint8_t column, std::uint8_t row);
void SetForeground(std::uint8_t colour);
void SetBackground(std::uint8_t colour);
void PutText(std::string_view bytes);
void EndLine();
std::uint8_t GetKey();
void StartTone(std::uint16_t hz);
void StopTone();
void Pause(std::uint16_t milliseconds);

// Ends the program with a status, through the device.
[[noreturn]] void EndConsole(int status);

// The model, for tests and for whoever must read back what is shown.
const Screen& ConsoleScreen();
