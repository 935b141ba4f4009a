-- Quillmar in Ardour, headless (ardour7-lua, Dummy backend). Five MIDI tracks, each with Quillmar:
-- on "Edited" parameters are set by hand; on "Program" a factory program is chosen from Ardour's
-- preset list and parameters are set a second later; on "At once" the same parameters are set
-- straight after the program, with no pause; on "Program only" the program is chosen and nothing
-- else, so Ardour must keep it as its current preset, unchanged; on "Program then edit" one
-- parameter is set straight after the program, so Ardour must show its preset as changed.
--   ardour7-lua quillmar-session.lua create SESSION_FOLDER
--       builds the session, checks what Ardour reads after the program change, saves, closes.
--   ardour7-lua quillmar-session.lua reopen SESSION_FOLDER
--       loads the saved session, checks that the parameters and the program came back, and saves
--       the session again (the driver runs it twice, so the second run reads what the first saved).
-- The last line printed is the verdict ("QUILLMAR-ARDOUR-RESULT: PASS" or "... FAIL"); every run
-- ends with os.exit, because closing a loaded session blocks in this runner. A line
-- "QUILLMAR-ARDOUR-PLUGIN: ..." comes just before the first step that loads the instrument: the driver
-- runs a phase that dies before it once more, as the runner's own failure.

local phase, folder = arg[1], arg[2]
local sessionName = "quillmar"
local programName = "05 Distortion"
local failures = 0

-- Values as Ardour gives them to VST3 plug-ins, normalised; these parameters run from 0 to 1.
local programValues = { ["Drive"] = 0.6, ["Dist Mix"] = 0.7, ["Delay Time 1"] = 0.55,
                        ["Delay Time 2"] = 0.7, ["Delay FB"] = 0.33, ["Delay Mix"] = 0.5,
                        ["Volume"] = 0.75 }
local edits = { ["Dist Mix"] = 0.25, ["Volume"] = 0.8, ["Delay Time 1"] = 0.3 }
-- One value away from the program: the least a plug-in could overlook when it tells Ardour whether
-- its values still are the program's.
local oneEdit = { ["Dist Mix"] = 0.25 }
local trackNames = { "Edited", "Program", "At once", "Program only", "Program then edit" }

local function finish ()
	print ("QUILLMAR-ARDOUR-RESULT: " .. (failures == 0 and "PASS" or "FAIL"))
	io.stdout:flush ()
	os.exit (failures == 0 and 0 or 1)
end

local function aboutToLoadTheInstrument (how)
	print ("QUILLMAR-ARDOUR-PLUGIN: " .. how)
	io.stdout:flush ()
end

local function check (ok, what)
	print ((ok and "ok   " or "FAIL ") .. what)
	if not ok then failures = failures + 1 end
	return ok
end

local function require_ (ok, what)
	if not check (ok, what) then finish () end
end

local function near (a, b) return a ~= nil and math.abs (a - b) < 1e-4 end

-- Lets the engine run, so that the plug-in processes blocks and its timer runs.
local function letItRun (ms)
	ARDOUR.LuaAPI.usleep (ms * 1000)
end

-- The Quillmar insert on a track, with its parameters by name (Ardour's index, as
-- set_processor_param and get_processor_param take it).
local function quillmarOn (trackName)
	local route = Session:route_by_name (trackName)
	if route:isnil () then return nil end
	local proc = route:nth_plugin (0)
	if proc:isnil () or proc:display_name () ~= "Quillmar" then return nil end
	local plugin = proc:to_insert ():plugin (0)
	-- Reference arguments come back as a table of all arguments, after the result.
	local index = {}
	for n = 0, plugin:parameter_count () - 1 do
		local controlId, refs = plugin:nth_parameter (n, false)
		if refs[2] and plugin:parameter_is_input (controlId) then
			local _, pd = plugin:get_parameter_descriptor (controlId, ARDOUR.ParameterDescriptor ())
			index[pd[2].label] = n
		end
	end
	return { proc = proc, plugin = plugin, index = index }
end

local function read (q, name)
	if q.index[name] == nil then return nil end
	local value, refs = ARDOUR.LuaAPI.get_processor_param (q.proc, q.index[name], false)
	return refs[3] and value or nil
end

local function checkValues (q, values, what)
	for name, value in pairs (values) do
		local got = read (q, name)
		check (near (got, value), string.format ("%s: %s = %s (expected %.2f)", what, name, tostring (got), value))
	end
end

print ("phase " .. tostring (phase) .. ", session " .. tostring (folder))
require_ (phase == "create" or phase == "reopen", "known phase")
require_ (AudioEngine:set_backend ("None (Dummy)", "", "") ~= nil, "Dummy backend")

if phase == "create" then
	require_ (create_session (folder, sessionName, 48000) ~= nil, "session created")
	local info = ARDOUR.LuaAPI.new_plugin_info ("Quillmar", ARDOUR.PluginType.VST3)
	require_ (not info:isnil (), "Ardour knows the scanned Quillmar VST3")
	aboutToLoadTheInstrument ("adding the tracks loads Quillmar")
	for _, name in ipairs (trackNames) do
		local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
		                                       ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
		                                       true, info, nil, nil, 1, name,
		                                       ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
		require_ (tracks:size () == 1, "MIDI track " .. name)
	end
	local edited, program, atOnce = quillmarOn ("Edited"), quillmarOn ("Program"), quillmarOn ("At once")
	local programOnly, programThenEdit = quillmarOn ("Program only"), quillmarOn ("Program then edit")
	require_ (edited ~= nil and program ~= nil and atOnce ~= nil and programOnly ~= nil and programThenEdit ~= nil,
	          "Quillmar is the instrument of all five tracks")
	for name, _ in pairs (programValues) do require_ (program.index[name] ~= nil, "parameter " .. name) end
	letItRun (300)

	local function edit (q, track, values)
		for name, value in pairs (values or edits) do
			require_ (ARDOUR.LuaAPI.set_processor_param (q.proc, q.index[name], value), track .. ": set " .. name)
		end
	end
	local function chooseProgram (q, track)
		local preset = q.plugin:preset_by_label (programName)
		require_ (preset ~= nil and preset.valid, track .. ": " .. programName .. " offered as a preset")
		require_ (q.plugin:load_preset (preset), track .. ": " .. programName .. " chosen")
	end

	edit (edited, "Edited")

	chooseProgram (program, "Program")
	letItRun (1000)
	checkValues (program, programValues, "Program: after the program change Ardour reads")
	edit (program, "Program")

	chooseProgram (atOnce, "At once")
	edit (atOnce, "At once")
	chooseProgram (programOnly, "Program only")
	chooseProgram (programThenEdit, "Program then edit")
	edit (programThenEdit, "Program then edit", oneEdit)

	letItRun (1000)
	checkValues (edited, edits, "Edited: Ardour reads")
	checkValues (program, edits, "Program: a value set after the program stays")
	checkValues (atOnce, edits, "At once: a value set straight after the program stays")
	checkValues (atOnce, { ["Drive"] = programValues["Drive"], ["Delay FB"] = programValues["Delay FB"] },
	             "At once: after the program change Ardour reads")
	checkValues (programOnly, programValues, "Program only: after the program change Ardour reads")
	checkValues (programThenEdit, oneEdit, "Program then edit: a value set straight after the program stays")
	checkValues (programThenEdit, { ["Drive"] = programValues["Drive"], ["Volume"] = programValues["Volume"] },
	             "Program then edit: after the program change Ardour reads")

	require_ (Session:save_state ("", false, false, false, false, false) == 0, "session saved")
	close_session ()
	print ("session closed")
	finish ()
end

-- phase "reopen"
aboutToLoadTheInstrument ("loading the session loads Quillmar")
require_ (load_session (folder, sessionName) ~= nil, "session reopened")
local edited, program, atOnce = quillmarOn ("Edited"), quillmarOn ("Program"), quillmarOn ("At once")
local programOnly, programThenEdit = quillmarOn ("Program only"), quillmarOn ("Program then edit")
require_ (edited ~= nil and program ~= nil and atOnce ~= nil and programOnly ~= nil and programThenEdit ~= nil,
          "Quillmar is back on all five tracks")
letItRun (1000)
checkValues (edited, edits, "Edited: came back")
-- Ardour reopens a track with a program by choosing the program again (on the plug-in's controller,
-- off its message thread) before it restores the saved state: the edits must outlive that.
for _, t in ipairs ({ { program, "Program", edits }, { atOnce, "At once", edits },
                      { programThenEdit, "Program then edit", oneEdit } }) do
	local q, track, values = t[1], t[2], t[3]
	local last = q.plugin:last_preset ()
	check (last.valid and last.label == programName, track .. ": the program came back as Ardour's preset: " .. tostring (last.label))
	checkValues (q, { ["Drive"] = programValues["Drive"], ["Delay FB"] = programValues["Delay FB"] },
	             track .. ": the program's values came back")
	checkValues (q, values, track .. ": the values set after the program came back")
end
local last = programOnly.plugin:last_preset ()
check (last.valid and last.label == programName, "Program only: the program came back as Ardour's preset: " .. tostring (last.label))
checkValues (programOnly, programValues, "Program only: the program's values came back")
-- Saved over the session itself: what the reopened plug-ins hold is what the next reopen gets.
require_ (Session:save_state ("", false, false, false, false, false) == 0, "reopened session saved")
finish ()
