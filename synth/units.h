#pragma once
// Unit conversions: filled in with the main window.
