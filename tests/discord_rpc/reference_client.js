// A maintained Discord RPC client (@xhayper/discord-rpc) run against the presence tests'
// IPC server, so that the server's framing and our client's frames are checked against a
// client written by others:
//   node reference_client.js <client id> <pid> <activity json>
// Connects (handshake, READY), sets the activity for that pid, clears it and disconnects.
const { Client } = require('@xhayper/discord-rpc')

const [clientId, pid, activity] = process.argv.slice(2)
const client = new Client({ clientId })
;(async () => {
  await client.login()
  await client.user.setActivity(JSON.parse(activity), Number(pid))
  await client.user.clearActivity(Number(pid))
  await client.destroy()
})().then(
  () => process.exit(0),
  (e) => {
    console.error(e)
    process.exit(1)
  }
)
