// Sleeping on the calling thread.
#pragma once

void sleepForTimeInterval(double seconds);
