import { config } from '@/lib/config';

export interface ApiRequestOptions {
  method?: string;
  body?: BodyInit | null;
  headers?: Record<string, string>;
}

/** The address of a path of the maker's API; an absolute http(s) address stands as it is. */
export function apiUrl(path: string, base: string = config.apiBase): string {
  return /^https?:\/\//i.test(path) ? path : base + path;
}

/**
 * A request to the maker's API made by the web view itself. Answers the response of a
 * successful status; fails with the server's message, else its text, else "API error: {status}".
 */
export async function apiRequest(path: string, options: ApiRequestOptions = {}): Promise<Response> {
  const url = apiUrl(path);
  const method = options.method ?? 'GET';
  console.debug(`Fetching: ${method} ${url}`);
  const headers: Record<string, string> = {};
  if (!(typeof FormData !== 'undefined' && options.body instanceof FormData)) headers['Content-Type'] = 'application/json';
  Object.assign(headers, options.headers);
  let res: Response;
  try {
    res = await fetch(url, { method, headers, body: options.body ?? undefined });
  } catch (e) {
    const message = e instanceof Error ? e.message : String(e);
    console.error(`Network error for ${url}: ${message}`);
    throw new Error(`Network error: ${message}`);
  }
  if (res.status < 200 || res.status > 299) {
    const message = await errorMessage(res);
    console.error(`HTTP ${res.status} ${res.statusText} for ${url}: ${message}`);
    throw new Error(message);
  }
  return res;
}

async function errorMessage(res: Response): Promise<string> {
  let text = '';
  try {
    text = await res.text();
  } catch {
    return `API error: ${res.status}`;
  }
  try {
    const body = JSON.parse(text) as { message?: unknown };
    if (body && typeof body.message === 'string' && body.message) return body.message;
    return `API error: ${res.status}`;
  } catch {
    return text ? text : `API error: ${res.status}`;
  }
}
