// The version of this web client. The server compares it with its [Settings] webClientVersion.
export const CLIENT_VERSION = "1.0.0";
