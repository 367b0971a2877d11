#pragma once
// Spin button widget: filled in with the main window.
