#pragma once
// Number texts: filled in with the units.
