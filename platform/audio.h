// Audio interface and DSP: the loaders only silence them.
#pragma once

using AIDCallback = void (*)();

void AUDIO_Init(void* stack);
void DSP_Init();
void AUDIO_StopDMA();
void AUDIO_RegisterDMACallback(AIDCallback callback);
