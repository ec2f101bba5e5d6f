
u

demo.protodemo"Y
Ping
seq (Rseq
sent_at (RsentAt
note (	Rnote
path (Rpathbproto3