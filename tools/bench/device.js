'use strict';
// The program's audio device, which the reference writer and the plain ALSA peer copy, and the
// random moment of its period at which every start and stop lands.

// The program's output device on the capture card, as it opens it: the card's own rate and the
// frames per callback (SDL's `samples`) that its buffer rule gives there. SDL's ALSA backend makes
// the device buffer two such periods. The reference writer and the plain ALSA peer are set up
// from this alone, so a change of the program's period is a change of `frames` here.
const OUR_DEVICE = { rate: 48000, frames: 2048 };
// A press lands at a random moment of the device's period, as the reference writer's starts and
// stops do: a device fed a period at a time takes new sound at its next callback, so a press at a
// fixed delay after the program's start would always meet the same part of the period and move
// ours' medians off the floors' by up to a period either way.
const randomPhaseS = () => (Math.random() * OUR_DEVICE.frames) / OUR_DEVICE.rate;

module.exports = { OUR_DEVICE, randomPhaseS };
