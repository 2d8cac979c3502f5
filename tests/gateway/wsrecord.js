// A WebSocket client of the console server written with Node's "ws", an
// implementation independent of the gateway's: connects to the URL given,
// prints "open" once attached, then every text message on a line of its
// own, and "closed CODE" when the server ends the connection.
const WebSocket = require('ws');

const socket = new WebSocket(process.argv[2]);
socket.on('open', () => console.log('open'));
socket.on('message', (data) => console.log(data.toString()));
socket.on('close', (code) => {
    console.log('closed ' + code);
    process.exit(0);
});
socket.on('error', (error) => {
    console.log('error ' + error.message);
    process.exit(1);
});
