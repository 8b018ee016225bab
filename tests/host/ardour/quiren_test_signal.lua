ardour {
	["type"]    = "dsp",
	name        = "Quiren Test Signal",
	category    = "Utility",
	license     = "MIT",
	author      = "Quiren EQ tests",
	description = [[Deterministic test signals: periodic white noise (one period is 65536 samples, so any whole period of a steady output holds the filter's magnitude exactly) or a single click at a timeline position.]]
}

function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 2 } }
end

function dsp_params ()
	return {
		{ ["type"] = "input", name = "Signal", min = 0, max = 1, default = 0, integer = true },
		{ ["type"] = "input", name = "Click At", min = 0, max = 10000000, default = 48000, integer = true },
	}
end

local period = 65536
local cmem = nil -- outside the small real-time Lua heap
local phase = 0

function dsp_init (rate)
	cmem = ARDOUR.DSP.DspShm (2 * period)
	local t = cmem:to_float (0):array ()
	for c = 1, 2 do
		-- The same generator as ArdourTest.cpp's periodicNoise().
		local s = c
		for i = 1, period do
			s = (s * 1103515245 + 12345) & 0x7fffffff
			t[(c - 1) * period + i] = (s / 1073741824.0 - 1.0) * 0.25
		end
	end
end

function dsp_run (ins, outs, n_samples)
	local ctrl = CtrlPorts:array ()
	if ctrl[1] < 0.5 then
		for c = 1, #outs do
			local a = outs[c]:array ()
			local t = cmem:to_float (0):array ()
			local base = (c - 1) * period
			local p = phase
			for i = 1, n_samples do
				a[i] = t[base + p + 1]
				p = (p + 1) % period
			end
		end
		phase = (phase + n_samples) % period
	else
		local at = math.floor (ctrl[2])
		local pos = Session:transport_rolling () and Session:transport_sample () or -1
		for c = 1, #outs do
			local a = outs[c]:array ()
			for i = 1, n_samples do
				a[i] = (pos >= 0 and pos + i - 1 == at) and 0.5 or 0.0
			end
		end
	end
end
