-- Round trips to a development server: a protobuf Ping goes out over KCP every second and the
-- server's echo comes back. The server is named by VESK_DEMO_SERVER ("host:kcpPort"); `vesk demo`
-- starts one in-process and sets it. Without it the demo plays offline.
local pb = require "pb"
local socket = require "socket"

local Net = {}
Net.__index = Net

local PING = 100  -- protocol id of the demo's ping

function Net.start(say, wantedRoundTrips)
    local target = os.getenv("VESK_DEMO_SERVER")
    if not target or target == "" then return nil end
    local host, port = target:match("^([^:]+):(%d+)$")
    if not host then
        say("VESK_DEMO_SERVER must be host:port, got '" .. target .. "'")
        return nil
    end
    local ok, err = pb.loadfile("Product/Proto/demo.pb")
    if not ok then
        say("cannot load the message schema: " .. tostring(err))
        return nil
    end

    local self = setmetatable({say = say, seq = 0, roundTrips = 0, wanted = wantedRoundTrips}, Net)
    local helper = Vesk.NetworkChannelHelper()
    helper.OnNetConnected = function() say("connected to the game server at " .. target .. " over KCP") end
    helper.OnNetError = function(e) say("network error " .. e.ErrorCode .. ": " .. tostring(e.ErrorMessage)) end
    helper.OnReceiveMessage = function(cli, svr, proto, payload) self:onMessage(cli, proto, payload) end
    self.helper = helper
    self.channel = Vesk.Game.Network:CreateNetworkChannel("demo", Vesk.Framework.ServiceType.KCP, helper)
    self.channel:Connect(host, tonumber(port), 7)
    return self
end

function Net:ping()
    self.seq = self.seq + 1
    local bytes = pb.encode("demo.Ping", {seq = self.seq, sent_at = socket.gettime(), note = "ping", path = {1, 2, 3}})
    self.helper:SendMessage(self.seq, 0, PING, bytes)
end

function Net:onMessage(cliSyncId, protoId, payload)
    if protoId ~= PING then return end
    local msg = pb.decode("demo.Ping", payload)
    self.roundTrips = self.roundTrips + 1
    if self.roundTrips == 1 then
        -- The ping leaves in one frame and its echo is read in a later one: the figure is
        -- rounded up to whole frames, not the network's own latency.
        self.say("round trips are measured from frame to frame: at least one frame (about 17 ms at 60 fps)")
    end
    self.say(string.format("round trip #%d over KCP: %.1f ms (seq %d, %d bytes)", self.roundTrips,
        (socket.gettime() - msg.sent_at) * 1000, msg.seq, #payload))
    if self.wanted and self.roundTrips >= self.wanted then
        self.say("round trips done")
        Vesk.Game.Quit()
    end
end

function Net:stop()
    Vesk.Game.Network:DestroyNetworkChannel("demo")
end

return Net
