// The status side of game servers from minecraft-protocol, an implementation of the
// protocol independent of ours, for the server ping tests:
//   node status_server.js <servers json> <report file>
// Each server: name, host (to listen on), and motd, description (a chat component in place
// of the motd), online, maxPlayers, favicon. Once a server listens, the line
// "port <name> <n>" is appended to the report file; then one JSON line per status request
// it answers, with its name and the host, port and protocol version of the handshake.
const fs = require('fs')
const mc = require('minecraft-protocol')

const [text, report] = process.argv.slice(2)
for (const o of JSON.parse(text)) {
  const server = mc.createServer({
    'online-mode': false,
    host: o.host,
    port: 0,
    version: '1.21.1',
    motd: o.motd,
    maxPlayers: o.maxPlayers,
    favicon: o.favicon,
    beforePing: (response, client) => {
      if (o.online !== undefined) response.players.online = o.online
      if (o.description !== undefined) response.description = o.description
      const seen = { server: o.name, host: client.serverHost, port: client.serverPort, protocol: client.protocolVersion }
      fs.appendFileSync(report, JSON.stringify(seen) + '\n')
      return response
    }
  })
  server.on('listening', () => fs.appendFileSync(report, `port ${o.name} ${server.socketServer.address().port}\n`))
  server.on('error', (e) => {
    console.error(e)
    process.exit(1)
  })
}
