// An independent NBT implementation for the servers.dat tests (prismarine-nbt, big-endian,
// uncompressed):
//   node nbt_tool.js read <file>             prints the tag tree as JSON
//   node nbt_tool.js write <tree.json> <file> writes a tag tree given in the same JSON form
const fs = require('fs')
const nbt = require('prismarine-nbt')

const [mode, a, b] = process.argv.slice(2)
if (mode === 'read') {
  const parsed = nbt.parseUncompressed(fs.readFileSync(a), 'big')
  process.stdout.write(JSON.stringify(parsed, (k, v) => (typeof v === 'bigint' ? v.toString() : v)))
} else if (mode === 'write') {
  fs.writeFileSync(b, nbt.writeUncompressed(JSON.parse(fs.readFileSync(a, 'utf8')), 'big'))
} else {
  process.exit(2)
}
