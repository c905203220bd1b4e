-- wrk script for the benchmark. BENCH_URL, when set, is the absolute URL to ask for: the request
-- line then carries it (a proxy request) and the Host header names the origin, not the proxy.
-- BENCH_CLOSE=1 asks for a new connection per request ("Connection: close").
-- When the run ends it prints one machine-readable line:
--   BENCH <requests/s> <p50 latency us> <p99 latency us> <requests> <connect errors> <read errors>
--         <write errors> <non-2xx/3xx responses> <timeouts>

local url = os.getenv("BENCH_URL")
if os.getenv("BENCH_CLOSE") == "1" then
   wrk.headers["Connection"] = "close"
end
if url and url ~= "" then
   wrk.path = url
   wrk.headers["Host"] = url:match("^%a+://([^/]+)")
end

function done(summary, latency, requests)
   local errors = summary.errors
   local seconds = summary.duration / 1e6
   io.write(string.format("BENCH %.1f %d %d %d %d %d %d %d %d\n", summary.requests / seconds,
                          latency:percentile(50.0), latency:percentile(99.0), summary.requests,
                          errors.connect, errors.read, errors.write, errors.status, errors.timeout))
end
