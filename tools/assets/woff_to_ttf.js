// Unpacks a WOFF 1.0 file into the plain TrueType/OpenType file it wraps (every table inflated, offsets and
// the table directory rebuilt), so the face loads on every platform's font loader.
//   node woff_to_ttf.js input.woff output.ttf
'use strict';
const fs = require('fs');
const zlib = require('zlib');

const [input, output] = process.argv.slice(2);
if (!input || !output) {
  console.error('usage: node woff_to_ttf.js input.woff output.ttf');
  process.exit(2);
}
const woff = fs.readFileSync(input);
if (woff.readUInt32BE(0) !== 0x774f4646) throw new Error(`${input} is not a WOFF 1.0 file`);
const flavor = woff.readUInt32BE(4);
const numTables = woff.readUInt16BE(12);

const tables = [];
for (let i = 0; i < numTables; i++) {
  const at = 44 + i * 20;
  const tag = woff.readUInt32BE(at);
  const offset = woff.readUInt32BE(at + 4);
  const compLength = woff.readUInt32BE(at + 8);
  const origLength = woff.readUInt32BE(at + 12);
  const checksum = woff.readUInt32BE(at + 16);
  const stored = woff.subarray(offset, offset + compLength);
  const data = compLength < origLength ? zlib.inflateSync(stored) : Buffer.from(stored);
  if (data.length !== origLength) throw new Error(`table ${i}: length ${data.length} != ${origLength}`);
  tables.push({ tag, checksum, data });
}

let searchRange = 1;
let entrySelector = 0;
while (searchRange * 2 <= numTables) {
  searchRange *= 2;
  entrySelector++;
}
searchRange *= 16;
const header = Buffer.alloc(12 + numTables * 16);
header.writeUInt32BE(flavor, 0);
header.writeUInt16BE(numTables, 4);
header.writeUInt16BE(searchRange, 6);
header.writeUInt16BE(entrySelector, 8);
header.writeUInt16BE(numTables * 16 - searchRange, 10);

const parts = [header];
let offset = header.length;
tables.forEach((table, i) => {
  const at = 12 + i * 16;
  header.writeUInt32BE(table.tag, at);
  header.writeUInt32BE(table.checksum, at + 4);
  header.writeUInt32BE(offset, at + 8);
  header.writeUInt32BE(table.data.length, at + 12);
  const padded = Buffer.alloc((table.data.length + 3) & ~3);
  table.data.copy(padded);
  parts.push(padded);
  offset += padded.length;
});
fs.writeFileSync(output, Buffer.concat(parts));
