import { describe, expect, it } from 'vitest';
import { runtimeEndpoints } from '@/lib/config';

function page(content: string | null): Document {
  const doc = document.implementation.createHTMLDocument('t');
  if (content !== null) {
    const meta = doc.createElement('meta');
    meta.setAttribute('name', 'corvalith-endpoints');
    meta.setAttribute('content', content);
    doc.head.appendChild(meta);
  }
  return doc;
}

describe('runtimeEndpoints', () => {
  it.each([
    ['no tag', null, {}],
    ['the placeholder of a page the program did not serve', '__CORVALITH_ENDPOINTS__', {}],
    ['broken text', '{"api":', {}],
    ['not an object', '"https://a"', {}],
    ['addresses in force', '{"api":"http://127.0.0.1:4567","files":"https://f.test"}', { api: 'http://127.0.0.1:4567', files: 'https://f.test' }],
    ['only web addresses', '{"api":"javascript:alert(1)","files":7}', { api: undefined, files: undefined }],
  ])('%s', (_name, content, expected) => {
    expect(runtimeEndpoints(page(content))).toEqual(expected);
  });
});
