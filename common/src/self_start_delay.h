// The fixed wait between starting Tavrin Desktop and retrying a command.
// self_start_delay.cpp sleeps 4 seconds; tests link a recording stand-in instead.
#pragma once

void SelfStartDelay();
