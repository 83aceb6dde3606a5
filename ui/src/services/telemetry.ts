// Backend relays of the background duties: session heartbeat and end, the exception reporter's
// session identifier and test report, and the maker's API requests that the backend makes for
// the page.
import { invoke } from '@/bridge/bridge';

export function sendHeartbeat(sessionId: string): Promise<void> {
  return invoke('send_heartbeat', { sessionId }).then(() => undefined);
}

export function endSession(sessionId: string): Promise<void> {
  return invoke('end_session', { sessionId }).then(() => undefined);
}

export function setExceptionSessionId(sessionId: string): Promise<void> {
  return invoke('set_exception_session_id', { sessionId }).then(() => undefined);
}

/** GET of a full address through the backend; answers the body as JSON, whatever the address sends. */
export function fetchApi(url: string): Promise<unknown> {
  return invoke('fetch_api', { url });
}

/** POST of a JSON body to a full address through the backend; answers the JSON answer. */
export function postApi(url: string, body: unknown): Promise<unknown> {
  return invoke('post_api', { url, body });
}

/** Sends the diagnostic report; answers its identifier. */
export function sendTestException(): Promise<string> {
  return invoke('send_test_exception');
}
