-- Re-opens a saved snapshot and prints what Ardour holds for the given
-- controls of our plug-in, one "value NAME V" line each.
--   ardour7-lua read_values.lua DIR SNAPSHOT FORMAT NAMES(;-separated control names)
local dir, snap, format, names = arg[1], arg[2], arg[3], arg[4]
local s = load_session(dir, snap)
assert(s, "cannot open the session")
local want = {}
for n in names:gmatch("[^;]+") do want[n] = true end
for r in s:get_routes():iter() do
	local i = 0
	while true do
		local proc = r:nth_plugin(i)
		if proc:isnil() then break end
		if proc:display_name() == "Quiren EQ" then
			print("latency " .. proc:signal_latency())
			for param in proc:to_automatable():all_automatable_params():iter() do
				local c = proc:to_automatable():automation_control(param, false)
				if want[c:name()] then print("value " .. c:name() .. " " .. string.format("%.9g", c:get_value())) end
			end
		end
		i = i + 1
	end
end
close_session()
