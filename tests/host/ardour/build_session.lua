-- Builds a 48 kHz session for the Ardour host test, driving our plug-in only
-- through Ardour's own parameter API, as a user's automation would.
--
--   ardour7-lua build_session.lua DIR FORMAT KIND SETTINGS
--
-- FORMAT is LV2 or VST3. KIND "response": one stereo track, periodic noise
-- into our plug-in. KIND "latency": that track with a click instead, plus a
-- second track with the same click and no plug-in, so the export shows one
-- click exactly when Ardour compensates the latency the plug-in reports.
-- SETTINGS is "id|name|lv2|vst3;..." (LV2 properties in real units, VST3
-- parameters normalised). One snapshot per phase mode in MODES ("023") is
-- saved, named "m<mode>", and the latency Ardour sees is printed as
-- "latency m<mode> N". LATENCIES ("l0,l1,l2,l3") are what the plug-in reports
-- in each mode. AUTOMATION ("id|name|seconds|lv2from|vst3from|lv2to|vst3to",
-- optional) steps one control from one value to the other at that time, as
-- the automation lane a user draws (a 10 ms ramp: the lane's time is in beats).
local dir, format, kind, settings, modes, latencies = arg[1], arg[2], arg[3], arg[4] or "", arg[5] or "0", arg[6] or ""
local automation = arg[7] or ""
local expected = {}
for l in latencies:gmatch("[^,]+") do expected[#expected + 1] = tonumber(l) end
local uri = "https://quiren.audio/plugins/quiren-eq"
local s = create_session(dir, "s", 48000)
assert(s, "no session")

local function add_track(name, signal, with_plugin)
	local tl = s:new_audio_track(2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	local tr = tl:front()
	local g = ARDOUR.LuaAPI.new_luaproc(s, "Quiren Test Signal")
	assert(not g:isnil(), "test signal script missing")
	tr:add_processor_by_index(g, 0, nil, true)
	ARDOUR.LuaAPI.set_processor_param(g, 0, signal)
	if not with_plugin then return nil end
	local p
	if format == "LV2" then
		p = ARDOUR.LuaAPI.new_plugin(s, uri, ARDOUR.PluginType.LV2, "")
	else
		p = ARDOUR.LuaAPI.new_plugin(s, "Quiren EQ", ARDOUR.PluginType.VST3, "")
	end
	assert(not p:isnil(), "our plug-in was not found as " .. format)
	tr:add_processor_by_index(p, 1, nil, true)
	return p
end

local function control(p, id, name)
	local want = format == "LV2" and ("property-" .. uri .. ":" .. id) or name
	for param in p:to_automatable():all_automatable_params():iter() do
		local c = p:to_automatable():automation_control(param, false)
		if c:name() == want then return c end
	end
	error("no control " .. want)
end

local function set(p, id, name, lv2, vst3)
	control(p, id, name):set_value(format == "LV2" and lv2 or vst3, PBD.GroupControlDisposition.NoGroup)
end

local p = add_track("eq", kind == "latency" and 1 or 0, true)
if kind == "latency" then add_track("ref", 1, false) end
for item in settings:gmatch("[^;]+") do
	local id, name, lv2, vst3 = item:match("^([^|]+)|([^|]+)|([^|]+)|([^|]+)$")
	set(p, id, name, tonumber(lv2), tonumber(vst3))
end
if automation ~= "" then
	local id, name, at, lv2a, vst3a, lv2b, vst3b =
		automation:match("^([^|]+)|([^|]+)|([^|]+)|([^|]+)|([^|]+)|([^|]+)|([^|]+)$")
	local c = control(p, id, name)
	local from = format == "LV2" and tonumber(lv2a) or tonumber(vst3a)
	local to = format == "LV2" and tonumber(lv2b) or tonumber(vst3b)
	local step = math.floor(tonumber(at) * 48000 + 0.5)
	local al = c:alist()
	al:add(Temporal.timepos_t(0), from, false, false)
	al:add(Temporal.timepos_t(step - 480), from, false, false)
	al:add(Temporal.timepos_t(step), to, false, false)
	c:set_automation_state(ARDOUR.AutoState.Play)
	print("automation points " .. al:size())
end
-- Ardour hands parameter changes to the plug-in in its next process cycle,
-- and saves the plug-in's own state. A snapshot saved before that cycle would
-- lose them. Changes arrive in order, so once the latency of a later phase
-- mode change shows, every earlier change has arrived: switch to another mode
-- and back, waiting (up to 10 s each) for each latency.
local function switch_and_wait(m)
	set(p, "phaseMode", "Phase Mode", m, m / 3)
	local want = expected[m + 1]
	for _ = 1, 200 do
		if p:signal_latency() == want then return true end
		ARDOUR.LuaAPI.usleep(50000)
	end
	return false
end

for m in modes:gmatch("%d") do
	m = tonumber(m)
	assert(switch_and_wait(m == 0 and 1 or 0) and switch_and_wait(m), "the plug-in never reported the latency of mode " .. m)
	print("latency m" .. m .. " " .. p:signal_latency())
	s:save_state("m" .. m, false, false, false, false, false)
end
close_session()
